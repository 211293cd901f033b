// One key for each file, to key what is kept per file.
#ifndef PLATFORM_FILE_KEY_H_
#define PLATFORM_FILE_KEY_H_

#include <string>

namespace platform {

// A text naming the file at code page |path| (which need not exist): every
// spelling of the path that reaches the same directory gives the same key,
// whatever links, "." and ".." it goes through and whatever case its
// directories are spelled in.  On POSIX the file's own name is taken as
// spelled (every caller spells a catalogue's name one way).
//
// On POSIX the key is the identity of the directory (device and inode, one
// stat) and the file's name, so that a directory renamed, linked anew or
// shown in another case while the server runs still gives the key of the
// directory it is now; a directory that cannot be found keys by the path,
// its links resolved where it can be.  On Windows the key is the full path
// in one case.
std::string FileKey(const char* path);

}  // namespace platform

#endif  // PLATFORM_FILE_KEY_H_
