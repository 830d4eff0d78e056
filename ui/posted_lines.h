// A memo's line list for work on another thread: the work writes to a copy of its own and reads
// from it, and every change is made again, in order, on the memo's lines on the event loop's
// thread (RunOnMainThread). The memo shows each line as it comes while the work goes on.
//
//   ui::TPostedLines lines(Form.Button, Form.Memo1.Lines());   // on the event loop's thread
//   std::thread worker([&] { lines.Add("step 1"); ... });
#pragma once

#include <memory>

#include "ui/lines.h"

namespace ui {

class TComponent;

class TPostedLines : public TStringLines {
public:
  // Made on the event loop's thread, holding Target's lines as they are then. Sender receives
  // what a change throws on the way (Application.HandleException).
  TPostedLines(TComponent& Sender, TLines& Target);
  // The changes still queued are made all the same.
  ~TPostedLines() override;
  TPostedLines(const TPostedLines&) = delete;
  TPostedLines& operator=(const TPostedLines&) = delete;

  // On the event loop's thread, before Target goes: the changes still queued are dropped.
  void Detach();

protected:
  void DoAdd(std::string_view Line) override;
  void DoSetText(std::string_view Value) override;

private:
  struct TTarget {
    TLines* Lines;
  };
  TComponent& FSender;
  // Shared with the queued changes, which outlive this object when it goes first.
  std::shared_ptr<TTarget> FTarget;
};

} // namespace ui
