#include "HostWork.h"

namespace kit {

namespace {

void (*hostWorkHook)(bool) = nullptr;
// How deep the calling thread is in host work: only the outermost scope tells the hook.
thread_local int depth = 0;

}  // namespace

void setHostWorkHook(void (*hook)(bool working)) { hostWorkHook = hook; }

HostWork::HostWork() {
    if (depth++ == 0 && hostWorkHook != nullptr) hostWorkHook(true);
}

HostWork::~HostWork() {
    if (--depth == 0 && hostWorkHook != nullptr) hostWorkHook(false);
}

}  // namespace kit
