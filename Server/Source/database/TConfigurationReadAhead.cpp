#include "Server/Source/database/TConfigurationReadAhead.h"

#include <system_error>

namespace server {

TConfigurationReadAhead::TConfigurationReadAhead(const TICDConfigurationLoad& load,
                                                 common::TSQLDatabaseConnectionItem& model)
    : load_(load), model_(model)
{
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

void TConfigurationReadAhead::MarkDone(TRead& read)
{
    {
        std::lock_guard lock(mutex_);
        read.Done = true;
    }
    done_.notify_all();
}

void TConfigurationReadAhead::Run()
{
    if (connection_->Connect() != 0) {
        MarkDone(directory_);
        MarkDone(mailboxes_);
        return;
    }
    holding_ = &directory_;
    reader_.ReadExtensionDirectory(connection_, entries_, directory_.Failed);
    directory_.Ran = true;
    holding_ = nullptr;
    MarkDone(directory_);

    holding_ = &mailboxes_;
    reader_.ReadMailboxAddresses(connection_, addresses_, mailboxes_.Failed);
    mailboxes_.Ran = true;
    holding_ = nullptr;
    connection_->Disconnect();
    MarkDone(mailboxes_);
}

bool TConfigurationReadAhead::Finish(TRead& read)
{
    if (read.Answered || !thread_.joinable()) return false;
    read.Answered = true;
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&read] { return read.Done; });
    }
    // The step of a connection closed meanwhile reads nothing (as before).
    if (!read.Ran || !model_.IsConnected()) return false;
    for (const TLine& line : read.Lines) {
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
    read.Lines.clear();
    return true;
}

bool TConfigurationReadAhead::FinishExtensionDirectory(std::vector<std::unique_ptr<TExtensionDirectoryNode>>& entries,
                                                       uint8_t& failed)
{
    if (!Finish(directory_)) return false;
    entries = std::move(entries_);
    failed = directory_.Failed;
    return true;
}

bool TConfigurationReadAhead::FinishMailboxAddresses(std::vector<std::string>& addresses, uint8_t& failed)
{
    if (!Finish(mailboxes_)) return false;
    addresses = std::move(addresses_);
    failed = mailboxes_.Failed;
    return true;
}

}  // namespace server
