// The kernel calls the kit makes for its host (making and reading bitmaps,
// opening the file fltInfo reads), told apart from the filter's own: a host
// may ask to be told when they begin and end. The test host pauses its
// fault injection there, so that a sweep counts only the filter's calls.
#pragma once

namespace kit {

// `hook(true)` as the kit's own kernel work begins on a thread, `hook(false)`
// as it ends; never nested. Set it while no other thread is in the kit;
// null (the default) for none.
void setHostWorkHook(void (*hook)(bool working));

// The kit's own kernel work, for as long as it lives; scopes may nest.
struct HostWork {
    HostWork();
    ~HostWork();
    HostWork(const HostWork&) = delete;
    HostWork& operator=(const HostWork&) = delete;
};

}  // namespace kit
