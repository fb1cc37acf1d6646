// Boost.JSON's sources, for the one harness that reads JSON.
#include <boost/json/src.hpp>
