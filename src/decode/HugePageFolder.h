#pragma once

// A tmpfs of the process's own, mounted where the system's shared memory has
// no huge pages, whose files get them on request.
namespace HugePageFolder {

// The folder's root, made at the first call, kept open for good: new files
// are made there with O_TMPFILE. -1 where shared memory has huge pages
// already, or where no user namespace can be made.
int descriptor();

} // namespace HugePageFolder
