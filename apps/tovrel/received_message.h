// One retrieved message as the receiver handles it: decoded, its part tree walked, its text
// gathered for the memo, and its files staged in the folder: every part that carries a file name
// (its bytes as they were sent), every part without a name that is not text (named after its
// media type, "part.png"), and the message itself, whole, for the Maildir. Nothing here talks to
// the server; the run decides what becomes of the message.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "apps/tovrel/mail_folder.h"
#include "net/base/stream.h"
#include "net/base/string_list.h"
#include "net/mime/mime_mess.h"
#include "net/mime/mime_part.h"

namespace tovrel {

// All bytes of the stream, from its first to its size, whatever its position.
std::string MemoryStreamToString(netloom::TMemoryStream& aMemoryStream);

// What one message left behind.
struct TReceivedMessage {
  // The decoded sender and subject, and the text: every part without a file name that is text
  // (converted to UTF-8) or a container, appended in walk order without separators.
  std::string From;
  std::string Subject;
  std::string Text;
  // The staged files: the parts in walk order, then the message whole (SF_Maildir).
  std::vector<TStagedFile> Files;
  // False when a file could not be written: then no file of the message is left staged, and
  // Error tells why.
  bool Saved = false;
  std::string Error;
};

// The walk's hook: decomposes and decodes each part it is given; text goes to the text buffer,
// files are staged in the folder.
class TC {
public:
  TC(netloom::TMemoryStream& MimeStream, TMailFolder& Folder, std::vector<TStagedFile>& Staged);

  void PH(netloom::TMimePart& Sender);

  // Called after each file is staged (tests stop a run there).
  void SetOnStaged(std::function<void()> Value) { FOnStaged = std::move(Value); }
  // From now on nothing more is staged: the message cannot be kept whole.
  void Fail(std::string Error);
  bool SaveFailed() const { return FSaveFailed; }
  const std::string& Error() const { return FError; }

private:
  void Stage(std::string_view Bytes, const std::string& Name);

  netloom::TMemoryStream& FMimeStream;
  TMailFolder& FFolder;
  std::vector<TStagedFile>& FStaged;
  std::function<void()> FOnStaged;
  bool FSaveFailed = false;
  std::string FError;
};

// Walks one part: a fresh copy of it (fields and lines, no children) whose walk builds its
// children afresh, with the hook on each.
void LoadMessageBodyPart(netloom::TMimePart& BodyPart, TC& Hook);

// Handles the message whose lines (as RETR gave them, without line ends) are in Message.Lines():
// stages its Maildir copy, decodes it and walks its parts. Message is left cleared, its lines
// and part tree freed, so that a large message is not held twice while its text goes on.
// OnStaged is called after each file is staged.
TReceivedMessage ReceiveMessage(netloom::TMimeMess& Message, TMailFolder& Folder,
                                const std::function<void()>& OnStaged = {});

} // namespace tovrel
