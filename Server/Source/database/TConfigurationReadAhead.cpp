#include "Server/Source/database/TConfigurationReadAhead.h"

#include <system_error>
#include "Server/Source/model/TRankedMutex.h"

namespace server {

TConfigurationReadAhead::TConfigurationReadAhead(const TICDConfigurationLoad& load,
                                                 common::TSQLDatabaseConnectionItem& model, std::vector<TRead> reads)
    : load_(load), model_(model), outcomes_(reads.size())
{
    for (size_t i = 0; i < reads.size(); ++i) outcomes_[i].Read = std::move(reads[i]);
    if (model.Database.IsPrivateDatabase()) return;
    const common::TSQLDatabaseItem& from = model.DatabaseItem();
    common::TSQLDatabaseItem* item = database_.Databases.AddDatabase(from.Name);
    item->Disabled = from.Disabled;
    item->DriverName = from.DriverName;
    item->ServerName = from.ServerName;
    item->DatabaseName = from.DatabaseName;
    item->UserName = from.UserName;
    item->Password = from.Password;
    item->DataSourceName = from.DataSourceName;
    // The model's connection made the file and the data source already.
    item->CreatesEmbeddedFile = false;
    item->CreatesDataSource = false;
    connection_ = item->Connections.AddConnection();
    connection_->Database.LoginTimeoutSeconds = model.Database.LoginTimeoutSeconds;
    // Each log is held only where the load's has a receiver, so that the
    // reads format exactly the lines the steps would have.
    if (model.Owner().OnLog) database_.OnLog = [this](const std::string& text) { Hold(true, text); };
    if (load.OnDebugEvent) reader_.OnDebugEvent = [this](const std::string& text) { Hold(false, text); };
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // No thread: the steps read as before.
    }
}

TConfigurationReadAhead::~TConfigurationReadAhead()
{
    if (thread_.joinable()) thread_.join();
}

void TConfigurationReadAhead::Hold(bool connection, const std::string& text)
{
    if (holding_ != nullptr) holding_->Lines.push_back({connection, text});
}

void TConfigurationReadAhead::MarkDone(TOutcome& outcome)
{
    {
        std::lock_guard lock(mutex_);
        outcome.Done = true;
    }
    done_.notify_all();
}

void TConfigurationReadAhead::Run()
{
    // The read-aheads connect one at a time: the PostgreSQL driver switches
    // the process's locale while it connects and puts back the one it found,
    // so two connects at once could leave the process with the wrong one.
    static TRankedMutex<TLockRank::SharedOnly> connecting;
    bool connected = false;
    {
        std::lock_guard lock(connecting);
        connected = connection_->Connect() == 0;
    }
    for (TOutcome& outcome : outcomes_) {
        if (connected) {
            holding_ = &outcome;
            outcome.Read(reader_, connection_, outcome.Failed);
            outcome.Ran = true;
            holding_ = nullptr;
        }
        MarkDone(outcome);
    }
    if (connected) connection_->Disconnect();
}

bool TConfigurationReadAhead::Finish(size_t index, uint8_t& failed)
{
    if (index >= outcomes_.size() || !thread_.joinable()) return false;
    TOutcome& outcome = outcomes_[index];
    if (outcome.Answered) return false;
    outcome.Answered = true;
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&outcome] { return outcome.Done; });
    }
    // The step of a connection closed meanwhile reads nothing (as before).
    if (!outcome.Ran || !model_.IsConnected()) return false;
    for (const TLine& line : outcome.Lines) {
        if (line.Connection) {
            model_.Owner().DoLog(line.Text);
        } else if (load_.OnDebugEvent) {
            try {
                load_.OnDebugEvent(line.Text);
            } catch (...) {
                // A log sink that fails must not end the load.
            }
        }
    }
    outcome.Lines.clear();
    failed = outcome.Failed;
    return true;
}

}  // namespace server
