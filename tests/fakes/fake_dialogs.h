#pragma once
// A scripted file-open panel: answers the queued replies in order (cancelled once they run out)
// and records every request.
//
//   auto dialogs = std::make_shared<ScriptedDialogs>();
//   dialogs->answer("/tmp/x/Codex.app");
//   dialogs->cancel();
//   dialogs->fail(app_error(code::kIo, "no display"));

#include "platform/dialogs.h"

#include <deque>
#include <mutex>
#include <vector>

namespace qiro::test {

class ScriptedDialogs : public DialogService {
 public:
  void answer(std::string location) { push(std::optional<std::string>(std::move(location))); }
  void cancel() { push(std::optional<std::string>()); }
  void fail(AppError error) { push(Result<std::optional<std::string>>(std::move(error))); }

  Result<std::optional<std::string>> choose_file(const FileDialogRequest& request) override {
    std::lock_guard lock(mu_);
    requests_.push_back(request);
    if (replies_.empty()) return std::optional<std::string>();
    auto r = std::move(replies_.front());
    replies_.pop_front();
    return r;
  }

  std::vector<FileDialogRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void push(Result<std::optional<std::string>> r) {
    std::lock_guard lock(mu_);
    replies_.push_back(std::move(r));
  }

  mutable std::mutex mu_;
  std::deque<Result<std::optional<std::string>>> replies_;
  std::vector<FileDialogRequest> requests_;
};

}  // namespace qiro::test
