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
    // Shared with the owner's other processes and the scanner group only.
    bool created = false;
    const int fd = OpenSharedObject(shmName, created);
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
