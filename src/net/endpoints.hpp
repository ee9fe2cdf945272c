#pragma once
// A service module's base addresses: one table per module, read by each request, changed
// only by the module's test-only setter.
#include <mutex>
#include <string>

namespace lode::net {

template <class E>
class EndpointTable {
 public:
  E get() const {
    std::lock_guard lk(mu_);
    return e_;
  }
  // Points `field` at `value`; an empty value puts back the service's own address.
  void set(std::string E::*field, std::string value) {
    std::lock_guard lk(mu_);
    e_.*field = value.empty() ? E{}.*field : std::move(value);
  }

 private:
  mutable std::mutex mu_;
  E e_{};
};

}  // namespace lode::net
