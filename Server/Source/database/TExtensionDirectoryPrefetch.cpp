#include "Server/Source/database/TExtensionDirectoryPrefetch.h"

#include <system_error>

namespace server {

TExtensionDirectoryPrefetch::TExtensionDirectoryPrefetch(const TICDConfigurationLoad& load,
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
    // read formats exactly the lines the step would have.
    if (model.Owner().OnLog)
        database_.OnLog = [this](const std::string& text) {
            if (holdLines_) lines_.push_back({true, text});
        };
    if (load.OnDebugEvent)
        reader_.OnDebugEvent = [this](const std::string& text) {
            if (holdLines_) lines_.push_back({false, text});
        };
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // No thread: the step reads as before.
    }
}

TExtensionDirectoryPrefetch::~TExtensionDirectoryPrefetch()
{
    if (thread_.joinable()) thread_.join();
}

void TExtensionDirectoryPrefetch::Run()
{
    if (connection_->Connect() != 0) return;
    connected_ = true;
    holdLines_ = true;
    reader_.ReadExtensionDirectory(connection_, entries_, failed_);
    holdLines_ = false;
    connection_->Disconnect();
}

bool TExtensionDirectoryPrefetch::Finish(std::vector<std::unique_ptr<TExtensionDirectoryNode>>& entries,
                                         uint8_t& failed)
{
    if (finished_) return false;
    finished_ = true;
    if (!thread_.joinable()) return false;
    thread_.join();
    // The step of a connection closed meanwhile reads nothing (as before).
    if (!connected_ || !model_.IsConnected()) return false;
    for (const TLine& line : lines_) {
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
    lines_.clear();
    entries = std::move(entries_);
    failed = failed_;
    return true;
}

}  // namespace server
