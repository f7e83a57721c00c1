// The program that makes a precompiled header the test programs share; it does nothing itself.
int main() { return 0; }
