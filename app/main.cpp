// Start-up of the launcher. The native shell is attached here.
int main() { return 0; }
