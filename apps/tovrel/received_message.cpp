#include "apps/tovrel/received_message.h"

#include <exception>
#include <memory>
#include <utility>

namespace tovrel {

using netloom::TMemoryStream;
using netloom::TMimeMess;
using netloom::TMimePart;

std::string MemoryStreamToString(TMemoryStream& aMemoryStream) {
  return aMemoryStream.DataString();
}

TC::TC(TMemoryStream& MimeStream, TMailFolder& Folder, std::vector<TStagedFile>& Staged)
    : FMimeStream(MimeStream), FFolder(Folder), FStaged(Staged) {}

void TC::Fail(std::string Error) {
  FSaveFailed = true;
  FError = std::move(Error);
}

void TC::Stage(std::string_view Bytes, const std::string& Name) {
  // After one failure the message stays on the server: nothing more of it is written.
  if (FSaveFailed) return;
  TStagedFile staged;
  if (!FFolder.StagePart(Bytes, SafeFileName(Name), staged)) {
    Fail(FFolder.Error());
    return;
  }
  FStaged.push_back(std::move(staged));
  if (FOnStaged) FOnStaged();
}

void TC::PH(TMimePart& Sender) {
  Sender.DecomposeParts();
  const std::string name = netloom::PartFileName(Sender);
  if (!name.empty()) {
    if (Sender.PrimaryCode() == netloom::MP_MESSAGE) {
      // A forwarded message is kept as it came, not as its reading.
      Stage(netloom::EmbeddedMessageBytes(Sender), name);
    } else {
      // A named part is a file: its bytes are kept as they were sent, in their own character
      // set; only the memo's text is converted.
      Sender.SetConvertCharset(false);
      Sender.DecodePart();
      // The decoded bytes are written from where they are: a part may be hundreds of MiB.
      Stage(Sender.DecodedLines().DataString(), name);
    }
    return;
  }
  if (Sender.PrimaryCode() == netloom::MP_BINARY && Sender.GetSubPartCount() == 0) {
    // An image or any other part that is not text, sent without a name: as text it would be
    // noise in the memo, so it is a file, named after its media type.
    Sender.SetConvertCharset(false);
    Sender.DecodePart();
    Stage(Sender.DecodedLines().DataString(),
          "part." + netloom::ExtFromMimeType(Sender.Primary() + "/" + Sender.Secondary()));
    return;
  }
  Sender.DecodePart();
  // The part is a copy made for the walk and is done with: its bytes move into an empty buffer
  // rather than being copied, which for a large text halves what it holds.
  if (FMimeStream.Size() == 0) {
    FMimeStream.SetDataString(Sender.DecodedLines().TakeDataString());
    FMimeStream.Seek(0, netloom::soEnd);
  } else {
    const std::string& bytes = Sender.DecodedLines().DataString();
    FMimeStream.Seek(0, netloom::soEnd);
    FMimeStream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
}

void LoadMessageBodyPart(TMimePart& BodyPart, TC& Hook) {
  auto mPart = std::make_unique<TMimePart>();
  mPart->SetOnWalkPart([&Hook](TMimePart& Sender) { Hook.PH(Sender); });
  mPart->Clear();
  mPart->Assign(BodyPart);
  mPart->WalkPart();
}

TReceivedMessage ReceiveMessage(TMimeMess& Message, TMailFolder& Folder,
                                const std::function<void()>& OnStaged) {
  TReceivedMessage received;
  std::vector<TStagedFile> staged;
  TMemoryStream MimeStream;
  TC hook(MimeStream, Folder, staged);
  hook.SetOnStaged(OnStaged);
  // The message whole comes first, while its lines are as RETR gave them. When it cannot be
  // written nothing else is, but the message is still read for its text.
  TStagedFile copy;
  const bool copied = Folder.StageMaildir(Message.Lines(), copy);
  if (copied) {
    if (OnStaged) OnStaged();
  } else {
    hook.Fail(Folder.Error());
  }
  // Nothing of a message that cannot be kept whole is kept; it stays on the server.
  const auto discard = [&] {
    for (const TStagedFile& file : staged)
      Folder.Discard(file);
    if (copied) Folder.Discard(copy);
  };
  // The message's lines and part tree are done with once its text is in the buffer; they go
  // before the memo takes its own copy of the text, which can be as large.
  const auto release = [&Message] {
    Message.Clear();
    Message.MessagePart().Lines().Clear();
  };
  try {
    // RETR's lines end at LF only (that keeps the reply in step); a message whose lines end in a
    // lone CR is read as it would be from a file, where a CR ends a line too.
    netloom::SplitLinesAtCR(Message.Lines());
    Message.DecodeMessage();
    received.From = Message.Header().From();
    received.Subject = Message.Header().Subject();
    TMimePart& FMimePart = Message.MessagePart();
    FMimePart.DecomposeParts();
    if (FMimePart.GetSubPartCount() == 0) {
      LoadMessageBodyPart(FMimePart, hook);
    } else {
      for (int i = 0; i < FMimePart.GetSubPartCount(); ++i)
        LoadMessageBodyPart(*FMimePart.GetSubPart(i), hook);
    }
  } catch (...) {
    discard();
    release();
    throw;
  }
  release();
  received.Text = MimeStream.TakeDataString();
  if (hook.SaveFailed()) {
    discard();
    received.Error = hook.Error();
    return received;
  }
  staged.push_back(std::move(copy));
  received.Files = std::move(staged);
  received.Saved = true;
  return received;
}

} // namespace tovrel
