// Placeholder until the GTK shell lands.
