#pragma once
// Where the desktop tests reach into the program. The program people run links the
// no-op set (no_test_hooks.cpp); the test build links its own (testing/) instead, so the
// shipped program carries no test code at all.
#include <string>
#include <string_view>

#include "app/update.hpp"
#include "desktop/reply.hpp"
#include "desktop/windows.hpp"

namespace lode::desktop {

class Desktop;

class TestHooks {
 public:
  virtual ~TestHooks() = default;

  // On the main thread, before the web context and the first window exist.
  virtual void starting(Desktop&) {}
  // Whether web processes run sandboxed.
  virtual bool web_sandbox() { return true; }
  // Whether pages get the web inspector.
  virtual bool developer_extras() { return false; }
  // A window's page has finished loading.
  virtual void page_loaded(Desktop&, Window&) {}
  // The updater's endpoint and key; the shipped program keeps the ones it was built with.
  virtual void update_settings(update::Settings&) {}
  // A page's operation, seen before the capability check; true when answered here.
  virtual bool operation(Desktop&, Window&, const std::string& name, std::string_view args, ReplyPtr& r) {
    return false;
  }
};

// The hooks this executable was linked with.
TestHooks& test_hooks();

}  // namespace lode::desktop
