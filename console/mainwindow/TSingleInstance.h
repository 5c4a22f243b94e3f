// TSingleInstance: one console per user. The first start listens on a local
// socket named after the user; a later start connects to it, asks the first
// to come forward and is told to end. A socket left by a run that crashed
// answers nobody and is taken over.
#pragma once

#include <QString>

#include <functional>
#include <memory>

class QLocalServer;

namespace console {

class TSingleInstance {
public:
    // `name` empty: "cremula-" + the user's id.
    explicit TSingleInstance(QString name = {});
    ~TSingleInstance();

    // True when this process is the first; false when another runs (it has
    // been asked to come forward). `onActivate` runs in the first when a
    // later start asks.
    bool Claim(std::function<void()> onActivate);

    const QString& Name() const { return name_; }

private:
    QString name_;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace console
