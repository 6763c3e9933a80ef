// Placeholder until the memory platform lands.
