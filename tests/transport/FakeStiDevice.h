// A recording still-image device for transport tests: logs every call
// with its bytes, answers reads from a script, and fails on demand.
#pragma once

#include "platform/Com.h"
#include "platform/Sti.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace transport_test {

struct Call {
    std::string op;             // "lock", "unlock", "write", "read", "reset"
    std::vector<uint8_t> bytes; // written bytes, or bytes delivered by a read
    uint32_t asked = 0;         // read: bytes asked for
};

class FakeStiDevice final
    : public platform::RefCounted<platform::IStiDevice, platform::LastRelease::Keep> {
public:
    platform::HRESULT QueryInterface(const platform::GUID&, void** out) override {
        *out = nullptr;
        return platform::E_NOINTERFACE;
    }

    platform::HRESULT LockDevice(uint32_t timeoutMs) override {
        calls.push_back({"lock", {}, timeoutMs});
        return failLock ? platform::HresultFromWin32(33) : platform::S_OK;
    }
    platform::HRESULT UnLockDevice() override {
        calls.push_back({"unlock", {}, 0});
        return platform::S_OK;
    }
    platform::HRESULT RawWriteData(const void* buf, uint32_t len, platform::OVERLAPPED*) override {
        const auto* p = static_cast<const uint8_t*>(buf);
        calls.push_back({"write", std::vector<uint8_t>(p, p + len), len});
        if (failWriteAt >= 0 && writes++ == failWriteAt)
            return platform::E_FAIL;
        return platform::S_OK;
    }
    platform::HRESULT RawReadData(void* buf, uint32_t* len, platform::OVERLAPPED*) override {
        const uint32_t asked = *len;
        uint32_t give = asked;
        if (!readSizes.empty()) {
            give = std::min(asked, readSizes.front());
            readSizes.pop_front();
        }
        auto* p = static_cast<uint8_t*>(buf);
        for (uint32_t i = 0; i < give; ++i)
            p[i] = static_cast<uint8_t>(nextByte++);
        *len = give;
        calls.push_back({"read", std::vector<uint8_t>(p, p + give), asked});
        return failRead ? platform::E_FAIL : platform::S_OK;
    }
    platform::HRESULT DeviceReset() override {
        calls.push_back({"reset", {}, 0});
        return failReset ? platform::E_FAIL : platform::S_OK;
    }

    std::vector<std::string> Ops() const {
        std::vector<std::string> ops;
        for (const Call& c : calls)
            ops.push_back(c.op);
        return ops;
    }
    std::vector<Call> Only(const std::string& op) const {
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.op == op)
                out.push_back(c);
        return out;
    }

    std::vector<Call> calls;
    std::deque<uint32_t> readSizes; // bytes delivered per read (front first); empty = all asked
    uint32_t nextByte = 0;          // reads deliver a counting pattern
    int failWriteAt = -1;           // index of the write that fails
    int writes = 0;
    bool failLock = false;
    bool failRead = false;
    bool failReset = false;
};

} // namespace transport_test
