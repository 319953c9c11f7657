// Sample tree of the value-literal check: the table may hold literals.
constexpr unsigned kSampleTap = 0xC0021405u;
