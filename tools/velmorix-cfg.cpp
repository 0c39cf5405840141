// velmorix-cfg: shows and changes a Velmorix configuration file from the
// command line, with the configuration editor's checks.
//
//   velmorix-cfg show FILE
//   velmorix-cfg set FILE name=value ...
//
// `set` creates FILE with the defaults when it does not exist; a refused
// value leaves the file untouched and exits non-zero.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "config/cfg_fields.h"
#include "config/cfg_file.h"
#include "core/version.h"
#include "util/info_option.h"

namespace {

void usage(std::FILE *to)
{
    std::fputs("usage: velmorix-cfg show FILE\n"
               "       velmorix-cfg set FILE name=value ...\n"
               "Field names are those that 'show' prints.\n",
               to);
}

// Loads a valid file into `cfg`: 1 loaded, 0 missing, -1 unusable (reported).
int load(const char *path)
{
    int fd = ::open(path, O_RDONLY);
    if (fd < 0) {
        if (errno == ENOENT)
            return 0;
        std::fprintf(stderr, "velmorix-cfg: %s: %s\n", path, std::strerror(errno));
        return -1;
    }
    struct stat st;
    config_record rec;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              st.st_size == off_t(CONFIG_FILE_SIZE) &&
              ::read(fd, &rec, sizeof rec) == ssize_t(sizeof rec) &&
              std::memcmp(rec.header, CONFIG_HEADER, CONFIG_HEADER_LEN) == 0;
    ::close(fd);
    if (!ok) {
        std::fprintf(stderr, "velmorix-cfg: %s: not a Velmorix configuration file\n", path);
        return -1;
    }
    std::memcpy(&cfg, &rec, sizeof rec);
    return 1;
}

int show(const char *path)
{
    int r = load(path);
    if (r == 0)
        std::fprintf(stderr, "velmorix-cfg: %s: no such file\n", path);
    if (r <= 0)
        return 1;
    for (const auto &f : cfg_fields())
        std::printf("%s=%s\n", f.name.c_str(), cfg_field_text(cfg, f).c_str());
    return 0;
}

int set(const char *path, int n, char **assignments)
{
    int r = load(path);
    if (r < 0)
        return 1;
    if (r == 0) {
        reset_config_record();
        apply_default_config(cfg);
    }
    config_record work = cfg;
    for (int i = 0; i < n; ++i) {
        const char *eq = std::strchr(assignments[i], '=');
        if (!eq) {
            std::fprintf(stderr, "velmorix-cfg: '%s': expected name=value\n", assignments[i]);
            return 1;
        }
        std::string name(assignments[i], size_t(eq - assignments[i]));
        const cfg_field *f = find_cfg_field(name);
        if (!f) {
            std::fprintf(stderr, "velmorix-cfg: unknown field '%s'\n", name.c_str());
            return 1;
        }
        std::string error;
        if (!set_cfg_field(work, *f, eq + 1, error)) {
            std::fprintf(stderr, "velmorix-cfg: %s: %s\n", name.c_str(), error.c_str());
            return 1;
        }
    }
    std::memcpy(&cfg, &work, sizeof work);
    if (!write_config_file(path)) {
        std::fprintf(stderr, "velmorix-cfg: %s: cannot write: %s\n", path, std::strerror(errno));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    info_request request = argc == 2 ? info_option(argv[1]) : info_request::NONE;
    if (request == info_request::USAGE) {
        usage(stdout);
        return 0;
    }
    if (request == info_request::VERSION) {
        std::printf("velmorix-cfg %s\n", vm_version);
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "show") == 0 && argc == 3)
        return show(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "set") == 0)
        return set(argv[2], argc - 3, argv + 3);
    usage(stderr);
    return 2;
}
