// Runs soapsimd as a child process for tests: a fresh temporary folder with
// certificates (make-certs.sh's, made once for the test run and copied), a
// password file, the lines file the test gives, the port it picked, and
// control commands. The destructor stops the daemon and removes the folder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/ctisim/client/TCtiSimClient.h"

namespace soapsim {

class TSoapSimDaemon {
public:
    TSoapSimDaemon(std::string program, std::string certsScript);
    ~TSoapSimDaemon();
    TSoapSimDaemon(const TSoapSimDaemon&) = delete;
    TSoapSimDaemon& operator=(const TSoapSimDaemon&) = delete;

    // The model fixture (SQL statements run on the model after the lines) of
    // the next Start; empty: none.
    void SetModel(std::string fixture) { model_ = std::move(fixture); }

    // Makes the certificates, writes the lines and starts the daemon serving
    // the certificate named certName ("server" or "otherhost").
    bool Start(std::string& error, const std::string& lines, const std::string& user, const std::string& password,
               const std::string& certName = "server");
    void Stop();

    uint16_t Port() const { return port_; }
    const std::string& Folder() const { return folder_; }
    std::string CaFile() const { return folder_ + "/ca.pem"; }
    std::string OtherCaFile() const { return folder_ + "/otherca.pem"; }
    std::string Log() const;

    // One control command ("fault", "kind=status", "code=503"); its result
    // code, -1000 when the daemon did not answer.
    int32_t Command(const std::vector<std::string>& words);
    // The "state" answer's fields.
    ctisim::TCtiSimLine State();

private:
    std::string program_;
    std::string script_;
    std::string folder_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
    bool certs_ = false;
    std::string model_;
};

}  // namespace soapsim
