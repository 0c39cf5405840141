// Shared test fixtures.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <csignal>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

scratch_dir::scratch_dir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "vmtest.XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        std::abort();
    path = buf.data();
}

scratch_dir::~scratch_dir()
{
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    for (auto &e : std::filesystem::recursive_directory_iterator(path, ec))
        std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
}

std::vector<unsigned char> read_file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void write_file_bytes(const std::string &path, const std::vector<unsigned char> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

void write_file_text(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool file_exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

unsigned fuzz_seed(unsigned own)
{
    unsigned seed = own;
    if (const char *text = std::getenv("VELMORIX_FUZZ_SEED"); text && *text)
        seed = unsigned(std::strtoul(text, nullptr, 0));
    std::printf("fuzz seed %u (VELMORIX_FUZZ_SEED=%u repeats this run)\n", seed, seed);
    return seed;
}

namespace {

std::string slurp_fd(int fd)
{
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, size_t(n));
    return s;
}

} // namespace

run_result run_program(const std::vector<std::string> &argv, const std::string &cwd,
                       const std::vector<std::string> &env, int timeout_ms)
{
    char out_name[] = "/tmp/vmout.XXXXXX";
    char err_name[] = "/tmp/vmerr.XXXXXX";
    int out_fd = mkstemp(out_name);
    int err_fd = mkstemp(err_name);
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        for (const auto &e : env) {
            size_t eq = e.find('=');
            std::string name = e.substr(0, eq);
            std::string value = e.substr(eq + 1);
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int st = 0;
    int waited_ms = 0;
    bool termed = false;
    while (waitpid(pid, &st, WNOHANG) == 0) {
        usleep(5000);
        waited_ms += 5;
        if (!termed && waited_ms >= timeout_ms) {
            kill(pid, SIGTERM);
            termed = true;
        } else if (termed && waited_ms >= timeout_ms + 2000) {
            kill(pid, SIGKILL);
        }
    }
    run_result r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    lseek(out_fd, 0, SEEK_SET);
    lseek(err_fd, 0, SEEK_SET);
    r.out = slurp_fd(out_fd);
    r.err = slurp_fd(err_fd);
    close(out_fd);
    close(err_fd);
    unlink(out_name);
    unlink(err_name);
    return r;
}

file_size_limit::file_size_limit(unsigned long bytes)
{
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    old_soft = before.rlim_cur;
    old_hard = before.rlim_max;
    rlimit lower{bytes, before.rlim_max};
    if (setrlimit(RLIMIT_FSIZE, &lower) != 0)
        ADD_FAILURE() << "cannot limit the file size";
}

file_size_limit::~file_size_limit()
{
    rlimit back{old_soft, old_hard};
    setrlimit(RLIMIT_FSIZE, &back);
}

namespace {

// Without these a root test process would write into a read-only
// directory. Dropped from the effective set only, so that they come back.
void set_permission_override(bool on)
{
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &head, data) != 0)
        return;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        uint32_t bit = 1u << (cap % 32);
        if (on)
            data[cap / 32].effective |= data[cap / 32].permitted & bit;
        else
            data[cap / 32].effective &= ~bit;
    }
    syscall(SYS_capset, &head, data);
}

} // namespace

const write_failure WRITE_FAILURES[2] = {
    {"read-only directory",
     [](const std::string &d) {
         set_permission_override(false);
         chmod(d.c_str(), 0555);
     },
     [](const std::string &d) {
         chmod(d.c_str(), 0755);
         set_permission_override(true);
     },
     "Permission denied"},
    {"file size limit below the record",
     [](const std::string &) {
         std::signal(SIGXFSZ, SIG_IGN);
         rlimit lim{};
         getrlimit(RLIMIT_FSIZE, &lim);
         lim.rlim_cur = 1000;
         setrlimit(RLIMIT_FSIZE, &lim);
     },
     [](const std::string &) {
         rlimit lim{};
         getrlimit(RLIMIT_FSIZE, &lim);
         lim.rlim_cur = lim.rlim_max;
         setrlimit(RLIMIT_FSIZE, &lim);
     },
     "File too large"},
};

