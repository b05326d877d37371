#pragma once

#include "errors/Exception.h"

#include <QString>

// How one decode ended, told by kind: whoever shows it picks its words from
// the kind, never from a message.
struct DecodeOutcome
{
    enum class Kind {
        Ok,
        // The file ends before a picture's worth of data (an empty file).
        Truncated,
        // Content no decoder reads.
        Unsupported,
        // Dimensions whose pixels would pass the allocation limit.
        TooBig,
        // Memory for the pixels could not be had.
        NoMemory,
        // The file opened, then a read failed; `errorNumber` says why.
        IoError,
        // The file can't be opened: removed, renamed, locked, not a regular
        // file; `errorNumber` says why.
        Gone,
    };

    Kind kind = Kind::Ok;
    QString path;
    // The system's error number (errno; GetLastError() on Windows), 0 when
    // it gave none.
    int errorNumber = 0;
    // The system's words for the failure, or what the file showed (empty).
    QString cause;

    bool ok() const { return kind == Kind::Ok; }
};

// A decode that failed, thrown by the decoders: its message, details and
// cause are chosen from the outcome (PictureDecoder::messageFor()).
class DecodeFailure : public Exception
{
public:
    explicit DecodeFailure(DecodeOutcome outcome);

    const DecodeOutcome &outcome() const { return m_outcome; }

private:
    DecodeOutcome m_outcome;
};
