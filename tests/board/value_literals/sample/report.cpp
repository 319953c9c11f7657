// Sample tree of the value-literal check: a report with a bare status.
void Report(const char* function, unsigned code, const char* message);
void Fail() { Report("Sample::Fail", 2, "bad parameter"); }
