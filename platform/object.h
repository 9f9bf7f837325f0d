// The root of the station's classes and its event types.
#pragma once
#include <functional>

class TObject {
public:
    virtual ~TObject() = default;
    // Runs BeforeDestruction and deletes the object. Objects whose destruction has to tell
    // anybody (forms run OnDestroy) are destroyed this way while they are still whole.
    void Free()
    {
        BeforeDestruction();
        delete this;
    }

protected:
    virtual void BeforeDestruction() {}
};

// An event with the object that raised it.
using TNotifyEvent = std::function<void(TObject* Sender)>;
