// Remote drives (placeholder bodies until the host mapping is built).
#include "platform/drives.h"

int host_drive_mapped(char) { return 0; }
int host_current_drive() { return 3; }
int host_current_directory(int, char *, size_t) { return 0; }
int host_is_directory(const char *) { return 0; }
int host_find_files(const char *, std::vector<dos_dir_entry> &) { return DOS_FIND_NO_PATH; }
uint64_t host_disk_free(int) { return 0; }
std::FILE *host_open_remote_file(const char *) { return nullptr; }
int dos_wildcard_match(const char *, const char *) { return 0; }
int host_resolve_dos_path(const char *, std::string &) { return 0; }
