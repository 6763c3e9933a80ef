// Keeps the GTK shell library non-empty while its sources land.
