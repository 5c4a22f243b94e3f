/*
 * Finds out by a trial connection whether this process is the user's first, and if so turns
 * activate messages from later starts into calls of the given callback, run from the Qt event
 * loop.
 */
#include "console/mainwindow/TSingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace console {

namespace {
constexpr char kActivate[] = "activate\n";
}

TSingleInstance::TSingleInstance(QString name)
    : name_(name.isEmpty() ? QString("cremula-%1").arg(::getuid()) : std::move(name))
{
}

TSingleInstance::~TSingleInstance() = default;

bool TSingleInstance::Claim(std::function<void()> onActivate)
{
    {
        QLocalSocket probe;
        probe.connectToServer(name_);
        if (probe.waitForConnected(1000)) {
            probe.write(kActivate);
            probe.waitForBytesWritten(1000);
            probe.disconnectFromServer();
            return false;
        }
    }
    // Nobody answers: a socket file left behind is stale.
    QLocalServer::removeServer(name_);
    server_ = std::make_unique<QLocalServer>();
    // The access option takes effect only when it is set before listen.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name_)) return true;  // still the only console we know of
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this, onActivate] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::readyRead, peer, [peer, onActivate] {
                if (peer->readAll().contains("activate") && onActivate) onActivate();
            });
            // The server owns its peers until it is destroyed itself; deleting each one on
            // disconnect keeps ended connections from piling up until then.
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        }
    });
    return true;
}

}  // namespace console
