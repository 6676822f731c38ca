// Progress records of an installation, as they travel from the engine to whoever shows them: the
// key-tree XML text of a one-key tree (ZrEvent for ProgressEvent, zrDEvent for
// DetailedProgressEvent) with the fields as properties, integers as decimal text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The status text the console listener prints for a stage ("No status is available" for the
// record default and any unknown value).
const wchar_t* progressStageText(int stage);

// Whether a record's IDetails is a warning of the node's post-operation tasks (0x8002xxxx): the
// step failed, the operation went on and ended.
inline bool isWarningDetail(int details) {
    return (static_cast<std::uint32_t>(details) & 0xFFFF0000u) == 0x80020000u;
}

class ProgressEvent {
public:
    // Stages, shared by both records.
    enum Stage : int {
        START = 0,
        COMPLETE = 1,
        FATALERROR = 2,
        PROGRESSERROR = 3,
        PROGRESS = 4,
        ROLLINGBACK = 5,
        INFORMATION = 6,
        WARNING = 7,
        STAGE_MAX = 8,  // no stage: the record default
    };
    // The record default: no event.
    static constexpr int NO_EVENT = 18;

    ProgressEvent() = default;
    ProgressEvent(const ProgressEvent& other);
    ProgressEvent& operator=(const ProgressEvent& other) = default;

    int setEvent(int event);
    int setStage(int stage);
    int setIDetails(int details);
    int setSDetails(std::wstring_view details);
    int set(int event, int stage, std::wstring_view sDetails, int iDetails);

    int getEvent() const { return event_; }
    int getStage() const { return stage_; }
    int getIDetails() const { return iDetails_; }
    std::wstring getSDetails() const { return sDetails_; }

    std::wstring toXML() const;
    // Reads Event, Stage, IDetails, SDetails in this order into the fields. 0xC0060003 for a text
    // without an element (the record unchanged) or at the first missing property (the fields read
    // before it keep their new values). The key's name is not checked.
    std::uint32_t fromXML(std::wstring_view xml);

private:
    int event_ = NO_EVENT;
    int stage_ = STAGE_MAX;
    int iDetails_ = 0;
    std::wstring sDetails_;
};

// The same, with the node, domain and component it concerns. The producer sets every field
// before toXML.
struct DetailedProgressEvent {
    std::wstring node;
    std::wstring domain;
    std::wstring component;  // the component's name or title
    int totalComponents = 0;
    int componentID = 0;  // position of the current component
    int currentOperation = 0;
    int stage = ProgressEvent::STAGE_MAX;
    int event = ProgressEvent::NO_EVENT;
    int iDetails = 0;  // a message id, 0 for none
    std::wstring sDetails;

    std::wstring toXML() const;
    // Reads Node, Domain, Component, SDetails, Event, Stage, ComponentID, TotalComponents,
    // CurrentOperation, IDetails in this order; 0xC0060003 as ProgressEvent::fromXML.
    std::uint32_t fromXML(std::wstring_view xml);
};
