// Tests of files and folders the user may not read. The superuser reads whatever the mode bits
// say, so as root the code under test runs as an unprivileged user (uid and gid 65534), which is
// given the test's own tree first; as anyone else, mode 000 denies by itself. That user may not
// reach the build at all (a build under a home folder of mode 700): what it runs and reads is
// copied into the test's own folder first (copyMedia). Header only.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace unprivileged {

inline constexpr uid_t kUser = 65534;

inline bool asRoot() { return ::geteuid() == 0; }

// Gives the tree to the user the denied runs take (as root); nothing otherwise. Links are not
// followed, so a link to nothing or out of the tree stays as it is.
inline void giveTree(const std::filesystem::path& root) {
    if (!asRoot()) return;
    namespace fs = std::filesystem;
    std::error_code ec;
    (void)::lchown(root.c_str(), kUser, kUser);
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        (void)::lchown(it->path().c_str(), kUser, kUser);
}

#ifdef MIREL_TEST_MEDIA_DIR
// Copies into folder (a test's own temporary folder) what a program of the build's media run as
// that user loads and reads: the staged installer folder (the programs, the platform library they
// find through their run path, the modules and texts beside them) as folder/media. Copies, not
// links: a link into a build the user cannot enter leads nowhere. Returns folder/media; give the
// tree to the user (giveTree) once the test has arranged it.
inline std::filesystem::path copyMedia(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    const fs::path media = folder / "media";
    fs::remove_all(media);
    fs::create_directories(folder);
    fs::copy(MIREL_TEST_MEDIA_DIR, media, fs::copy_options::recursive);
    return media;
}
#endif

// Runs fn in a child process, as that user when this process is root, and gives back what it
// returned. The child starts from this process's memory but reads every file anew, as long as
// this process has read none of them (its caches are the child's). "child failed: ..." when the
// child could not take the user or ended without an answer.
inline std::string run(const std::function<std::string()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0) return "child failed: no pipe";
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return "child failed: no fork";
    }
    if (pid == 0) {
        ::close(fds[0]);
        std::string answer;
        if (asRoot() && (::setgroups(0, nullptr) != 0 || ::setresgid(kUser, kUser, kUser) != 0 ||
                         ::setresuid(kUser, kUser, kUser) != 0))
            answer = "child failed: cannot take uid " + std::to_string(kUser);
        else
            answer = fn();
        for (std::size_t at = 0; at < answer.size();) {
            const ssize_t n = ::write(fds[1], answer.data() + at, answer.size() - at);
            if (n <= 0) break;
            at += std::size_t(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string answer;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.append(buf, std::size_t(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed: ended without an answer (" + answer + ")";
    return answer;
}

// The words that run a program as that user (setpriv, as root), to put before its path in a
// command line; none otherwise.
inline std::vector<std::string> commandPrefix() {
    if (!asRoot()) return {};
    const std::string id = std::to_string(kUser);
    return {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
}

}  // namespace unprivileged
