// Programs a test starts that end with the test's process however it ends:
// a sanitizer's abort, a failed assertion's exit, a SIGKILL from ctest's
// time limit. A server or simulator left running holds its ports, files and
// a core until the CI job ends and slows or breaks the tests after it.
//
// A child is forked with the kernel's parent-death signal (SIGKILL) set
// before it runs the program. The kernel sends that signal when the thread
// that forked ends, not the process, so a child is always forked from a
// thread that lives as long as the process: the main thread, or for callers
// on other threads a launcher thread started for that. A program that
// detaches from its starter (a daemon's second fork) is out of reach of that
// signal: KillWithThisProcess hands its pid to a guardian process that kills
// it once this process has ended.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace common::testsupport {

// What the child's descriptors become before it runs its program, in order
// (as posix_spawn's file actions).
class TChildFiles {
public:
    // Opens `path` on descriptor `fd`.
    TChildFiles& Open(int fd, std::string path, int flags, mode_t mode = 0600)
    {
        steps_.push_back({TStep::kOpen, fd, -1, std::move(path), flags, mode});
        return *this;
    }
    // Makes `to` a copy of `from` (kept across the program's start).
    TChildFiles& Dup(int from, int to)
    {
        steps_.push_back({TStep::kDup, to, from, {}, 0, 0});
        return *this;
    }
    TChildFiles& Close(int fd)
    {
        steps_.push_back({TStep::kClose, fd, -1, {}, 0, 0});
        return *this;
    }

private:
    friend struct TChildStart;
    struct TStep {
        enum TKind { kOpen, kDup, kClose } Kind;
        int Fd;
        int From;
        std::string Path;
        int Flags;
        mode_t Mode;
    };
    std::vector<TStep> steps_;
};

// Runs `work` on a thread that lives until the process ends: the calling
// thread when it is the main thread, else the process's launcher thread.
inline void OnLongLivedThread(const std::function<void()>& work)
{
    if (::getpid() == static_cast<pid_t>(::syscall(SYS_gettid))) {
        work();
        return;
    }
    struct TLauncher {
        std::mutex Serial;  // one caller at a time
        std::mutex Lock;
        std::condition_variable Wake;
        const std::function<void()>* Job = nullptr;
        bool Done = false;
    };
    static std::mutex creation;
    static TLauncher* launcher = nullptr;
    static pid_t owner = 0;
    TLauncher* l = nullptr;
    {
        std::scoped_lock lock(creation);
        // A forked copy of this process has none of the parent's threads.
        if (launcher == nullptr || owner != ::getpid()) {
            // Kept to the process's end on purpose: the thread never stops.
            launcher = new TLauncher;
            owner = ::getpid();
            sigset_t all, before;
            sigfillset(&all);
            // Signals stay with the threads that wait for them.
            pthread_sigmask(SIG_BLOCK, &all, &before);
            std::thread([t = launcher] {
                for (;;) {
                    std::unique_lock lock(t->Lock);
                    t->Wake.wait(lock, [t] { return t->Job != nullptr; });
                    (*t->Job)();
                    t->Job = nullptr;
                    t->Done = true;
                    t->Wake.notify_all();
                }
            }).detach();
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
        }
        l = launcher;
    }
    std::scoped_lock serial(l->Serial);
    std::unique_lock lock(l->Lock);
    l->Done = false;
    l->Job = &work;
    l->Wake.notify_all();
    l->Wake.wait(lock, [l] { return l->Done; });
}

// For a forked child (one that runs test code, or one about to start a
// program): it ends when the test's process ends, and goes at once if that
// has ended already. Call first thing in the child, and again after a change
// of user (which clears the signal); the fork must be on a thread that lives
// as long as the process (see OnLongLivedThread).
inline void EndWithParent(pid_t parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
}

struct TChildStart {
    // In the forked child: only calls that are safe after a fork of a
    // process with threads, up to the program's start. A failure is
    // reported as errno on `report` (closed by the start).
    [[noreturn]] static void RunChild(bool tied, pid_t parent, const sigset_t& mask, const TChildFiles& files,
                                      bool closeOthers, int report, const char* program, char* const argv[],
                                      char* const envp[])
    {
        if (tied) EndWithParent(parent);
        ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
        for (const TChildFiles::TStep& s : files.steps_) {
            if (s.Kind == TChildFiles::TStep::kOpen) {
                const int fd = ::open(s.Path.c_str(), s.Flags, s.Mode);
                if (fd < 0) Fail(report);
                if (fd != s.Fd) {
                    if (::dup2(fd, s.Fd) < 0) Fail(report);
                    ::close(fd);
                }
            } else if (s.Kind == TChildFiles::TStep::kDup) {
                // A copy onto itself only loses its close-on-start flag.
                if (s.From == s.Fd ? ::fcntl(s.Fd, F_SETFD, 0) < 0 : ::dup2(s.From, s.Fd) < 0) Fail(report);
            } else {
                ::close(s.Fd);
            }
        }
        if (closeOthers) {
            // Only the standard descriptors the steps made and the report stay.
            if (report > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(report - 1), 0u);
            ::syscall(SYS_close_range, static_cast<unsigned>(report + 1), ~0u, 0u);
        }
        ::execve(program, argv, envp);
        Fail(report);
    }
    [[noreturn]] static void Fail(int report)
    {
        const int error = errno;
        [[maybe_unused]] const ssize_t n = ::write(report, &error, sizeof error);
        ::_exit(127);
    }

    // Starts `program`; 0 and its pid, or the errno of what failed (the
    // fork, a step of `files`, the program's start).
    static int Start(bool tied, bool closeOthers, pid_t& pid, const char* program, char* const argv[],
                     char* const envp[], const TChildFiles& files)
    {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return errno;
        // Out of the way of the descriptors a step names.
        int report = ::fcntl(pipeFds[1], F_DUPFD_CLOEXEC, 64);
        ::close(pipeFds[1]);
        if (report < 0) {
            const int error = errno;
            ::close(pipeFds[0]);
            return error;
        }
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        const pid_t parent = ::getpid();
        pid_t child = -1;
        int forkError = 0;
        OnLongLivedThread([&] {
            child = ::fork();
            if (child == 0) RunChild(tied, parent, mask, files, closeOthers, report, program, argv, envp);
            if (child < 0) forkError = errno;
        });
        ::close(report);
        if (child < 0) {
            ::close(pipeFds[0]);
            return forkError;
        }
        int error = 0;
        ssize_t n = 0;
        do n = ::read(pipeFds[0], &error, sizeof error);
        while (n < 0 && errno == EINTR);
        ::close(pipeFds[0]);
        if (n == static_cast<ssize_t>(sizeof error)) {
            ::waitpid(child, nullptr, 0);
            return error != 0 ? error : ECHILD;
        }
        pid = child;
        return 0;
    }
};

// posix_spawn's form for a child that ends with this process: 0 and the
// child's pid, or an errno. `envp` null: this process's environment.
inline int SpawnTiedChild(pid_t& pid, const char* program, char* const argv[], char* const envp[] = nullptr,
                          const TChildFiles& files = {})
{
    return TChildStart::Start(true, false, pid, program, argv, envp ? envp : environ, files);
}

// The guardian: a shell that reads lines "SIGNAL.PID", "-PID" and
// "DFOLDER" on its standard input, what it signals once its input ends,
// which is when this process has ended (the pipe's writing end is this
// process's alone).
class TDetachedGuard {
public:
    static void Kill(pid_t pid, int signal)
    {
        Instance().Send(std::to_string(signal) + "." + std::to_string(pid) + "\n");
    }
    static void Forget(pid_t pid) { Instance().Send("-" + std::to_string(pid) + "\n"); }
    static void KillDaemonsOf(const std::string& folder)
    {
        if (folder.find('\n') != std::string::npos) {
            std::fprintf(stderr, "a folder with a line break cannot be watched: %s\n", folder.c_str());
            return;
        }
        Instance().Send("D" + folder + "\n");
    }

private:
    static TDetachedGuard& Instance()
    {
        // Kept to the process's end on purpose: its pipe must stay open.
        static TDetachedGuard* guard = nullptr;
        static std::mutex lock;
        std::scoped_lock held(lock);
        if (guard == nullptr || guard->owner_ != ::getpid()) guard = new TDetachedGuard;
        return *guard;
    }
    TDetachedGuard() : owner_(::getpid())
    {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
        // At the end: the held processes, then in each folder a daemon
        // whose pid file "NAME.pid" names a live process of program NAME
        // (a daemon started again has a new pid; a pid file left behind
        // may name another program's process by now).
        static const char* script = R"(held=; dirs=
while IFS= read -r p; do
  case $p in
    -*) k=; for q in $held; do [ "${q#*.}" = "${p#-}" ] || k="$k $q"; done; held=$k;;
    D*) dirs="$dirs${p#D}
";;
    *) held="$held $p";;
  esac
done
for q in $held; do kill -"${q%%.*}" "${q#*.}" 2>/dev/null; done
printf %s "$dirs" | while IFS= read -r d; do
  for f in "$d"/*.pid; do
    [ -f "$f" ] || continue
    p=; IFS= read -r p <"$f"
    case $p in ''|*[!0-9]*) continue;; esac
    n=${f##*/}; e=$(readlink "/proc/$p/exe" 2>/dev/null) || continue
    [ "${e##*/}" = "${n%.pid}" ] && kill -9 "$p" 2>/dev/null
  done
done
exit 0)";
        char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(script), nullptr};
        TChildFiles files;
        files.Dup(pipeFds[0], 0).Open(1, "/dev/null", O_WRONLY).Open(2, "/dev/null", O_WRONLY);
        pid_t pid = -1;
        // Not tied: it must outlive this process to do its work. Of this
        // process's descriptors it holds none (a listening port, the
        // pipe's writing end).
        if (TChildStart::Start(false, true, pid, "/bin/sh", argv, environ, files) == 0) write_ = pipeFds[1];
        else ::close(pipeFds[1]);
        ::close(pipeFds[0]);
    }
    void Send(const std::string& line)
    {
        std::scoped_lock held(sendLock_);
        if (write_ >= 0 && ::write(write_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            std::fprintf(stderr, "the guardian of detached processes lost a line: %s", line.c_str());
    }

    pid_t owner_;
    int write_ = -1;
    std::mutex sendLock_;
};

// A detached process (a daemon the test's child started): sent `signal`
// when this process ends, unless forgotten first.
inline void KillWithThisProcess(pid_t pid, int signal = SIGKILL) { TDetachedGuard::Kill(pid, signal); }
// Once the test has seen it end (its pid may then be reused).
inline void ForgetAtExit(pid_t pid) { TDetachedGuard::Forget(pid); }
// The daemons of a program folder (each "NAME.pid" naming a process of
// program NAME): killed when this process ends, if still running then. For
// the daemons a test starts through a program's own service control.
inline void KillDaemonsOfFolderWithThisProcess(const std::string& folder) { TDetachedGuard::KillDaemonsOf(folder); }

}  // namespace common::testsupport
