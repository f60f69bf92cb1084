#ifndef TAVO_IO_WRITEALL_H
#define TAVO_IO_WRITEALL_H

#include <initializer_list>
#include <string_view>

namespace Io {

// Writes every byte, resuming after short writes and EINTR: 0, or the errno that stopped it.
int writeAll(int fd, std::string_view bytes);
// The pieces in order with as few writev(2) calls as the system allows (one, unless a
// write comes back short); 0 or errno.
int writeAll(int fd, std::initializer_list<std::string_view> pieces);

}  // namespace Io

#endif
