/*
 * Maps a whole plain file read-only for its lifetime; the shared pointer unmaps it when the last
 * holder lets go.
 */
#include "MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelo::platform {

std::shared_ptr<const TMappedFile> TMappedFile::Map(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st{};
  std::shared_ptr<const TMappedFile> map;
  // An empty file is refused here, since mmap of zero length fails.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (p != MAP_FAILED) map.reset(new TMappedFile(static_cast<const char*>(p), static_cast<size_t>(st.st_size)));
  }
  ::close(fd);
  return map;
}

TMappedFile::~TMappedFile() { ::munmap(const_cast<char*>(FpData), FnSize); }

}  // namespace kelo::platform
