// Placeholder until the language server lands.
int main() { return 0; }
