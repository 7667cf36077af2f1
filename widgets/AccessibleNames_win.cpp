// The names that screen readers read, given through Dynamic Annotation. For
// a list box, Windows' own accessible object takes its name from the static
// text before it in the Z order, never from the list's window text; an
// annotation of the name (PROPID_ACC_NAME, oleacc, from Windows XP on) comes
// first. The annotation service is a COM object in this process.
#include "Backend_win.h"

#include <oleacc.h>

#include <map>
#include <utility>

using namespace widgets::win;

namespace {

struct Accessibility {
    bool comStarted = false;
    bool asked = false;  // for the service, once
    IAccPropServices* service = nullptr;
    std::map<HWND, widgets::win::TAnnotation> given;
};

Accessibility& State()
{
    static Accessibility state;
    return state;
}

// Made the first time it is needed; where it cannot be made, the lists keep
// their window text, which some screen readers read.
IAccPropServices* Service(HRESULT& result)
{
    Accessibility& state = State();
    if (!state.asked) {
        state.asked = true;
        void* service = nullptr;
        result = CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                                  &service);
        if (SUCCEEDED(result))
            state.service = static_cast<IAccPropServices*>(service);
        return state.service;
    }
    result = state.service != nullptr ? S_OK : E_NOINTERFACE;
    return state.service;
}

}  // namespace

// The window's thread is a single-threaded apartment, as a thread with
// windows should be.
void widgets::win::StartAccessibility()
{
    const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    State().comStarted = SUCCEEDED(result);
}

void widgets::win::StopAccessibility()
{
    Accessibility& state = State();
    if (state.service != nullptr)
        state.service->Release();
    state.service = nullptr;
    state.asked = false;
    state.given.clear();
    if (std::exchange(state.comStarted, false))
        CoUninitialize();
}

void widgets::win::AnnotateName(HWND hwnd, const std::wstring& name)
{
    HRESULT result = S_OK;
    if (IAccPropServices* service = Service(result))
        result = service->SetHwndPropStr(hwnd, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, PROPID_ACC_NAME,
                                         name.c_str());
    State().given[hwnd] = {name, result};
}

// An annotation outlives its window unless it is cleared.
void widgets::win::ClearAnnotation(HWND hwnd)
{
    Accessibility& state = State();
    if (state.given.erase(hwnd) == 0 || state.service == nullptr)
        return;
    const MSAAPROPID props[] = {PROPID_ACC_NAME};
    state.service->ClearHwndProps(hwnd, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, props, 1);
}

std::optional<widgets::win::TAnnotation> widgets::win::AnnotationOf(HWND__* hwnd)
{
    const auto found = State().given.find(hwnd);
    if (found == State().given.end())
        return std::nullopt;
    return found->second;
}
