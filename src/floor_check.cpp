// The entry point of the floor checks (src/CMakeLists.txt): the program is never run; that it
// links is the check.
int main() { return 0; }
