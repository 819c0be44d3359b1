// The kernel's TCP sockets over netlink sock_diag: a binary dump per address family, with the
// time-wait and half-open request sockets left out by the kernel (no process holds those). Much
// cheaper than the text tables when a machine holds thousands of sockets. Every receive waits at
// most two seconds.
#pragma once

#include <QtGlobal>
#include <cstddef>
#include <functional>

namespace navrillo::sockdiag {

struct Socket {
  bool v6 = false;
  unsigned char local[16] = {}, remote[16] = {};  // network byte order
  quint16 localPort = 0, remotePort = 0;
  int state = 0;  // the kernel's TCP state number
  quint64 inode = 0;
  quint64 bytes = 0;  // acknowledged sent plus received; 0 unless asked for, or on older kernels
};

// Calls `each` for every TCP socket of both families; false when the kernel could not be asked or
// the dump broke off (what was delivered is then incomplete).
bool dumpTCP(bool withBytes, const std::function<void(const Socket&)>& each);

// What one received batch of a dump said: more batches follow, the dump is complete, or the kernel
// refused it.
enum class Batch { more, done, failed };
// Calls `each` for every socket message in one batch of `length` bytes at `data` (aligned as a
// netlink header); messages of another type or too short for a socket are passed over.
Batch readBatch(const void* data, size_t length, bool withBytes,
                const std::function<void(const Socket&)>& each);

}  // namespace navrillo::sockdiag
