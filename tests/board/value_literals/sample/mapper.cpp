// Sample tree of the value-literal check: a mapper comparing with a literal
// instead of the table's name, in lower case.
bool PerBuffer(unsigned type) { return type == 0xc0021405u; }
