#pragma once

#include <vector>

#include "interfaces/service_component.h"

// The handlers and links in their fixed order: started in it, stopped in it, switched in it.
// The components are owned elsewhere and outlive the list.
class ComponentList {
  public:
    void Add(ServiceComponent& component) { components_.push_back(&component); }
    void StartAll() {
        for (ServiceComponent* component : components_) component->Start();
    }
    void StopAll() {
        for (ServiceComponent* component : components_) component->Stop();
    }
    void ControlAll(bool statusService) {
        for (ServiceComponent* component : components_) component->ControlService(statusService);
    }

  private:
    std::vector<ServiceComponent*> components_;
};
