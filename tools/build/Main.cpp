// Placeholder until the builder is written.
int main() { return 0; }
