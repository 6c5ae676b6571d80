// The tool's messages: system errors in words, the one-line error and note
// format, the progress line.
#pragma once

#include <cstdint>
#include <string>

// A system error (an errno value) in words the user can act on.
std::string systemMessage(int error);

// "1 page", "3 pages": a count with the words for one or for many.
std::string countText(int64_t count, const char* one, const char* many);

// `text` as a word the user can type into a shell: as it is when it holds
// only letters, digits and "-_./+,:=@%", else in single quotes.
std::string shellWord(const std::string& text);

// Prints "flic: SUBJECT: reason" on standard error.
void reportError(const std::string& subject, const std::string& reason);
// Prints "flic: SUBJECT: note" on standard error unless the tool runs quietly.
void reportNote(const std::string& subject, const std::string& note);
// A note that many of a command's inputs may share (a picture's
// transparency dropped): said once, when the command ends
// (flushInputNotes), naming the input, or for several the first and how
// many more ("flic: a.png and 49 more images: transparency dropped").
void reportInputNote(const std::string& input, const std::string& note);
void flushInputNotes();
void setQuiet(bool quiet);
bool isQuiet();

// Flushes standard output, keeping the reason of its first failure, which a
// flush that stdio made on its own would lose.
void flushStandardOutput();
// 0 when everything that went to standard output through stdio was written;
// else the errno of the first failure (EIO when it is not known).
int standardOutputError();

// A progress line on standard error, shown only on a terminal and when not quiet.
class Progress {
  public:
    Progress(std::string label, int32_t total);
    ~Progress();
    void step(int32_t done);

  private:
    std::string label_;
    int32_t total_;
    bool enabled_;
};
