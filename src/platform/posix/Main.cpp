// Placeholder until the console front end is written.
int main() { return 0; }
