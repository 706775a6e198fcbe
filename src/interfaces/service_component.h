#pragma once

// What the start-up, the shutdown and the control operation switch: a request handler or a
// peer link. Start subscribes its topics, Stop unsubscribes them.
//
// Threading: any thread may call these, one at a time per component (the router's list is
// walked by one thread).
class ServiceComponent {
  public:
    virtual ~ServiceComponent() = default;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    // Starts the component when `statusService` is true, stops it otherwise.
    virtual void ControlService(bool statusService) {
        if (statusService) {
            Start();
        } else {
            Stop();
        }
    }
};
