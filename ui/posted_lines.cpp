#include "ui/posted_lines.h"

#include <string>

#include "ui/application.h"

namespace ui {

TPostedLines::TPostedLines(TComponent& Sender, TLines& Target)
    : FSender(Sender), FTarget(std::make_shared<TTarget>(TTarget{&Target})) {
  TStringLines::DoSetText(Target.Text());
}

// The changes still queued hold the target: they reach the memo after this list is gone.
TPostedLines::~TPostedLines() = default;

void TPostedLines::Detach() {
  FTarget->Lines = nullptr;
}

void TPostedLines::DoAdd(std::string_view Line) {
  TStringLines::DoAdd(Line);
  RunOnMainThread(FSender, [Target = FTarget, Line = std::string(Line)] {
    if (Target->Lines != nullptr) Target->Lines->Add(Line);
  });
}

void TPostedLines::DoSetText(std::string_view Value) {
  TStringLines::DoSetText(Value);
  RunOnMainThread(FSender, [Target = FTarget, Value = std::string(Value)] {
    if (Target->Lines != nullptr) Target->Lines->SetText(Value);
  });
}

} // namespace ui
