/*
 * Announces the scanner over DNS-SD by driving libavahi, which is opened with dlopen instead of
 * being linked. Start loads the functions, makes a poll loop and a client on it, and only then
 * starts the loop's thread. From there the work is done in callbacks: the client's state decides
 * when Publish fills and commits the entry group, and a name collision leads through Rename back
 * to Publish. The state in Impl has no lock of its own: Start's caller touches it before the
 * thread runs, the callbacks while it runs, and Stop after it has ended.
 */
#include "escl/Announcer.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <dlfcn.h>

#include <cstdio>

namespace escl {

namespace {

// The functions of libavahi-common and libavahi-client this uses, looked
// up when the announcement starts.
struct Avahi {
    void* common = nullptr;
    void* client = nullptr;
    // decltype does not evaluate its operand, so naming the functions here gives the pointers
    // their exact header types without making the program need the libraries at link time.
    decltype(&avahi_threaded_poll_new) threadedPollNew = nullptr;
    decltype(&avahi_threaded_poll_get) threadedPollGet = nullptr;
    decltype(&avahi_threaded_poll_start) threadedPollStart = nullptr;
    decltype(&avahi_threaded_poll_stop) threadedPollStop = nullptr;
    decltype(&avahi_threaded_poll_free) threadedPollFree = nullptr;
    decltype(&avahi_threaded_poll_lock) threadedPollLock = nullptr;
    decltype(&avahi_threaded_poll_unlock) threadedPollUnlock = nullptr;
    decltype(&avahi_string_list_add) stringListAdd = nullptr;
    decltype(&avahi_string_list_free) stringListFree = nullptr;
    decltype(&avahi_alternative_service_name) alternativeName = nullptr;
    decltype(&avahi_free) free = nullptr;
    decltype(&avahi_strerror) strerror = nullptr;
    decltype(&avahi_client_new) clientNew = nullptr;
    decltype(&avahi_client_free) clientFree = nullptr;
    decltype(&avahi_client_errno) clientErrno = nullptr;
    decltype(&avahi_entry_group_new) groupNew = nullptr;
    decltype(&avahi_entry_group_add_service_strlst) groupAdd = nullptr;
    decltype(&avahi_entry_group_commit) groupCommit = nullptr;
    decltype(&avahi_entry_group_reset) groupReset = nullptr;
    decltype(&avahi_entry_group_is_empty) groupIsEmpty = nullptr;

    // F is deduced from the field passed in, so the cast follows the header's signature. A missing
    // symbol leaves f null and gives false.
    template <typename F> bool Get(void* lib, const char* name, F& f) {
        f = reinterpret_cast<F>(dlsym(lib, name));
        return f != nullptr;
    }
    // True only when both libraries opened and each lookup succeeded. The chain stops at the first
    // failure and leaves the later pointers null, so nothing may be called through this struct
    // after a false.
    bool Load() {
        // RTLD_NOW resolves the library's own symbols here, so a broken installation shows up as a
        // failed load and not in the middle of a later call.
        common = dlopen("libavahi-common.so.3", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        client = dlopen("libavahi-client.so.3", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        return common && client && Get(common, "avahi_threaded_poll_new", threadedPollNew) &&
               Get(common, "avahi_threaded_poll_get", threadedPollGet) &&
               Get(common, "avahi_threaded_poll_start", threadedPollStart) &&
               Get(common, "avahi_threaded_poll_stop", threadedPollStop) &&
               Get(common, "avahi_threaded_poll_free", threadedPollFree) &&
               Get(common, "avahi_threaded_poll_lock", threadedPollLock) &&
               Get(common, "avahi_threaded_poll_unlock", threadedPollUnlock) &&
               Get(common, "avahi_string_list_add", stringListAdd) &&
               Get(common, "avahi_string_list_free", stringListFree) &&
               Get(common, "avahi_alternative_service_name", alternativeName) &&
               Get(common, "avahi_free", free) && Get(common, "avahi_strerror", strerror) &&
               Get(client, "avahi_client_new", clientNew) &&
               Get(client, "avahi_client_free", clientFree) &&
               Get(client, "avahi_client_errno", clientErrno) &&
               Get(client, "avahi_entry_group_new", groupNew) &&
               Get(client, "avahi_entry_group_add_service_strlst", groupAdd) &&
               Get(client, "avahi_entry_group_commit", groupCommit) &&
               Get(client, "avahi_entry_group_reset", groupReset) &&
               Get(client, "avahi_entry_group_is_empty", groupIsEmpty);
    }
    // The libraries stay loaded for the life of the process: the client
    // library brings in D-Bus, whose process-wide state (allocated once,
    // freed never) is not made to be unloaded; unloading it left that
    // memory behind as a leak and risks its exit handlers pointing at
    // unmapped code.
};

} // namespace

struct Announcer::Impl {
    Avahi avahi;
    Service service;
    // The name currently published. It starts as service.name and moves on with each collision,
    // while service keeps the name that was asked for.
    std::string name;
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    // Belongs to one Impl, so a new Start may speak once again.
    bool saidFailure = false;

    // One sentence on standard error for what the user should know once.
    void SayOnce(const std::string& what) {
        if (saidFailure)
            return;
        saidFailure = true;
        std::fprintf(stderr, "scankit: %s.\n", what.c_str());
    }

    // Can be called again at each return to the running state: it makes the group once, and adds
    // the service only while the group is empty. It takes the client as an argument because the
    // first callback can run inside clientNew, before the client field is set.
    void Publish(AvahiClient* c) {
        if (!group)
            group = avahi.groupNew(c, &Impl::GroupChanged, this);
        if (!group)
            return SayOnce("the scanner cannot be announced: " +
                           std::string(avahi.strerror(avahi.clientErrno(c))));
        // Entries that are already in the group must not be added a second time; after a
        // groupReset the group is empty and passes this check.
        if (!avahi.groupIsEmpty(group))
            return;
        // Each add returns the new head of the list, so the result has to replace txt. The list
        // stays ours and is freed once groupAdd has returned.
        AvahiStringList* txt = nullptr;
        for (const std::string& t : service.txt)
            txt = avahi.stringListAdd(txt, t.c_str());
        const int r =
            avahi.groupAdd(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                           name.c_str(), "_uscan._tcp", nullptr, nullptr, service.port, txt);
        avahi.stringListFree(txt);
        // This is a collision avahi can tell at once, with a service on the same machine. One with
        // another host on the network arrives later, through GroupChanged.
        if (r == AVAHI_ERR_COLLISION)
            return Rename(c);
        if (r < 0 || avahi.groupCommit(group) < 0)
            SayOnce("the scanner cannot be announced: " + std::string(avahi.strerror(r)));
    }

    // Picks the next free-looking name and publishes again: "Scanner" becomes "Scanner #2", then
    // "Scanner #3". The reset drops the entries under the old name; without it Publish would find
    // the group filled and return.
    void Rename(AvahiClient* c) {
        char* other = avahi.alternativeName(name.c_str());
        if (other) {
            name = other;
            // The string was allocated by avahi and must go back through avahi's own free.
            avahi.free(other);
        }
        if (group)
            avahi.groupReset(group);
        Publish(c);
    }

    static void GroupChanged(AvahiEntryGroup* g, AvahiEntryGroupState state, void* self) {
        auto* impl = static_cast<Impl*>(self);
        // The callback can run before groupNew has returned, so the group is stored here too, for
        // a Rename that needs it.
        impl->group = g;
        if (state == AVAHI_ENTRY_GROUP_COLLISION && impl->client)
            impl->Rename(impl->client);
        else if (state == AVAHI_ENTRY_GROUP_ESTABLISHED)
            std::fprintf(stderr, "Announced as \"%s\" (_uscan._tcp).\n", impl->name.c_str());
    }

    // Runs inside clientNew at first, then on the loop's thread. It must use c, as the client
    // field may still be null.
    static void ClientChanged(AvahiClient* c, AvahiClientState state, void* self) {
        auto* impl = static_cast<Impl*>(self);
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            impl->Publish(c);
            break;
        // The daemon's host name is changing or being registered, and the service records depend
        // on it. They are withdrawn here, and the next running state finds an empty group and
        // publishes them anew.
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            if (impl->group)
                impl->avahi.groupReset(impl->group);
            break;
        case AVAHI_CLIENT_CONNECTING:
            impl->SayOnce("no avahi daemon runs, so the scanner is not announced on the network "
                          "until one starts; clients reach it by its URL");
            break;
        case AVAHI_CLIENT_FAILURE:
            impl->SayOnce("the avahi daemon failed (" +
                          std::string(impl->avahi.strerror(impl->avahi.clientErrno(c))) +
                          "); the scanner is no longer announced");
            break;
        }
    }
};

Announcer::Announcer() = default;

Announcer::~Announcer() {
    Stop();
}

// True means the client exists, not that the name is established yet; GroupChanged reports that.
// On false m_impl stays null, because an earlier announcement was already stopped and the new one
// is dropped.
bool Announcer::Start(const Service& service, std::string& why) {
    Stop();
    auto impl = std::make_unique<Impl>();
    if (!impl->avahi.Load()) {
        why = "libavahi-client is not installed, so the scanner is not announced on the network; "
              "clients reach it by its URL";
        return false;
    }
    impl->service = service;
    impl->name = service.name;
    impl->poll = impl->avahi.threadedPollNew();
    if (!impl->poll) {
        why = "the announcement could not be started";
        return false;
    }
    int error = 0;
    // Created with the loop not yet running, so its first callbacks run
    // here; NO_FAIL waits for a daemon that is not running yet.
    impl->client =
        impl->avahi.clientNew(impl->avahi.threadedPollGet(impl->poll), AVAHI_CLIENT_NO_FAIL,
                              &Impl::ClientChanged, impl.get(), &error);
    if (!impl->client) {
        why = "the scanner is not announced on the network (avahi: " +
              std::string(impl->avahi.strerror(error)) + "); clients reach it by its URL";
        impl->avahi.threadedPollFree(impl->poll);
        return false;
    }
    // The callbacks hold the raw address of Impl. Moving the unique_ptr afterwards does not move
    // the object, so that address stays valid until Stop.
    impl->avahi.threadedPollStart(impl->poll);
    m_impl = std::move(impl);
    return true;
}

// The order matters: the thread must have ended before the client is freed, and the client must be
// gone before the poll it is attached to. A second call finds m_impl null and does nothing.
void Announcer::Stop() {
    if (!m_impl)
        return;
    m_impl->avahi.threadedPollStop(m_impl->poll);
    if (m_impl->client)
        m_impl->avahi.clientFree(m_impl->client); // frees its groups too
    m_impl->avahi.threadedPollFree(m_impl->poll);
    m_impl.reset();
}

// The values besides the three arguments are fixed. Version, formats and the platen as sole source
// repeat what CapabilitiesXml states, so a change there belongs here as well.
std::vector<std::string> Announcer::EsclTxt(const std::string& makeAndModel,
                                            const std::string& uuid, const std::string& adminUrl) {
    return {"txtvers=1",
            "ty=" + makeAndModel,
            "note=",
            "adminurl=" + adminUrl,
            "rs=eSCL",
            "vers=2.63",
            "pdl=application/pdf,image/jpeg,image/png",
            "cs=color,grayscale,binary",
            "is=platen",
            "duplex=F",
            "UUID=" + uuid};
}

} // namespace escl
