// Asio's non-template code, compiled once for the whole program instead of in every file that
// includes Asio (BOOST_ASIO_SEPARATE_COMPILATION is set for everything that links the core).
#include <boost/asio/impl/src.hpp>
// The TLS stream's non-template code, for the team link and every other Asio TLS user.
#include <boost/asio/ssl/impl/src.hpp>
