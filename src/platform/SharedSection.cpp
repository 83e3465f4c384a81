#include "platform/SharedSection.h"

#include "platform/IpcName.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::unique_ptr<SharedSection> SharedSection::Open(const std::string& name, size_t size) {
    if (size == 0)
        return nullptr;
    const std::string shmName = IpcName("section", name);
    // Every local user of the scanner shares the section, so the umask must
    // not narrow its mode: the creator widens it afterwards (umask(0) would
    // be process-wide, and every file another thread created meanwhile would
    // be world-writable).
    int fd = shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd >= 0)
        fchmod(fd, 0666);
    else if (errno == EEXIST)
        fd = shm_open(shmName.c_str(), O_RDWR, 0666);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    // A new object has size 0; growing it zero-fills. An existing one that
    // is already large enough is left as it is.
    if (fstat(fd, &st) != 0 ||
        (static_cast<size_t>(st.st_size) < size && ftruncate(fd, static_cast<off_t>(size)) != 0)) {
        close(fd);
        return nullptr;
    }
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (data == MAP_FAILED)
        return nullptr;
    return std::unique_ptr<SharedSection>(new SharedSection(data, size));
}

SharedSection::~SharedSection() {
    munmap(m_data, m_size);
}

} // namespace platform
