// Asio's separately compiled functions (TIDEWATCH_ASIO_SEPARATE).
#include <boost/asio/impl/src.hpp>
