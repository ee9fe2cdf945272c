#include "kraken/kraken.hpp"

// start_recorders lives with the live books (live_books.cpp).
