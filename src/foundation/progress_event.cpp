/*
 * Turns progress records into key-tree XML text and back, and maps stage numbers to status text.
 * Both record types take the same path: toXML copies the fields into a temporary DbKey and has
 * writeKey convert it, while fromXML has readKey parse the text and then pulls the properties out
 * one by one. The setters store what they get without range checks, so an unknown stage is carried
 * along and only shows as the fallback text.
 */
#include "foundation/progress_event.h"

#include <memory>

#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"

namespace {

using KeyPtr = DbKeyPtr;

constexpr std::uint32_t kBadParameter = DbKey::kBadParameter;

// KeyPtr holds the key that the converter hands out, so the early returns in fromXML need no
// destroy call of their own. A null result means that the text gave no key.
KeyPtr readKey(std::wstring_view xml) { return KeyPtr(KeyConverter().convertXMLToDbKey(xml)); }

std::wstring writeKey(const DbKey& key) { return KeyConverter().convertDbKeyToXML(&key); }

}  // namespace

// Four stages have a text of their own besides the three that share "In Progress". Stage 8
// (STAGE_MAX) and stray values such as -1 fall to the default, so the result is never null.
const wchar_t* progressStageText(int stage) {
    switch (stage) {
        case ProgressEvent::START:
            return L"Started";
        case ProgressEvent::COMPLETE:
            return L"Successfully Completed";
        case ProgressEvent::FATALERROR:
            return L"Completed with fatal error";
        case ProgressEvent::PROGRESSERROR:
            return L"Completed with progress error";
        case ProgressEvent::PROGRESS:
        case ProgressEvent::INFORMATION:
        case ProgressEvent::WARNING:
            return L"In Progress";
        case ProgressEvent::ROLLINGBACK:
            return L"Rolling back";
        default:
            return L"No status is available";
    }
}

ProgressEvent::ProgressEvent(const ProgressEvent& other)
    : event_(other.getEvent()),
      stage_(other.getStage()),
      iDetails_(other.getIDetails()),
      sDetails_(other.getSDetails()) {}

int ProgressEvent::setEvent(int event) {
    event_ = event;
    return 0;
}

int ProgressEvent::setStage(int stage) {
    stage_ = stage;
    return 0;
}

int ProgressEvent::setIDetails(int details) {
    iDetails_ = details;
    return 0;
}

int ProgressEvent::setSDetails(std::wstring_view details) {
    sDetails_.assign(details);
    return 0;
}

int ProgressEvent::set(int event, int stage, std::wstring_view sDetails, int iDetails) {
    event_ = event;
    stage_ = stage;
    sDetails_.assign(sDetails);
    iDetails_ = iDetails;
    return 0;
}

std::wstring ProgressEvent::toXML() const {
    DbKey key(L"ZrEvent");
    key.setIntProperty(L"Event", event_);
    key.setIntProperty(L"Stage", stage_);
    key.setIntProperty(L"IDetails", iDetails_);
    key.setStringProperty(L"SDetails", sDetails_);
    return writeKey(key);
}

std::uint32_t ProgressEvent::fromXML(std::wstring_view xml) {
    KeyPtr key = readKey(xml);
    if (!key) return kBadParameter;
    // A non-zero return from a getter means failure, and || stops at the first one. If Stage is
    // missing, event_ already has its new value while iDetails_ and sDetails_ keep their old ones.
    if (key->getIntProperty(L"Event", event_) || key->getIntProperty(L"Stage", stage_) ||
        key->getIntProperty(L"IDetails", iDetails_) ||
        key->getStringProperty(L"SDetails", sDetails_))
        return kBadParameter;
    return 0;
}

std::wstring DetailedProgressEvent::toXML() const {
    DbKey key(L"zrDEvent");
    key.setStringProperty(L"Node", node);
    key.setStringProperty(L"Domain", domain);
    key.setStringProperty(L"Component", component);
    key.setStringProperty(L"SDetails", sDetails);
    key.setIntProperty(L"Event", event);
    key.setIntProperty(L"Stage", stage);
    key.setIntProperty(L"ComponentID", componentID);
    key.setIntProperty(L"TotalComponents", totalComponents);
    key.setIntProperty(L"CurrentOperation", currentOperation);
    key.setIntProperty(L"IDetails", iDetails);
    return writeKey(key);
}

std::uint32_t DetailedProgressEvent::fromXML(std::wstring_view xml) {
    KeyPtr key = readKey(xml);
    if (!key) return kBadParameter;
    // The order of this chain decides which fields are already overwritten when a property is
    // missing, so reordering it changes what callers see after a failure.
    if (key->getStringProperty(L"Node", node) || key->getStringProperty(L"Domain", domain) ||
        key->getStringProperty(L"Component", component) ||
        key->getStringProperty(L"SDetails", sDetails) || key->getIntProperty(L"Event", event) ||
        key->getIntProperty(L"Stage", stage) || key->getIntProperty(L"ComponentID", componentID) ||
        key->getIntProperty(L"TotalComponents", totalComponents) ||
        key->getIntProperty(L"CurrentOperation", currentOperation) ||
        key->getIntProperty(L"IDetails", iDetails))
        return kBadParameter;
    return 0;
}
