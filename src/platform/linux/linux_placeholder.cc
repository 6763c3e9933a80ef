// Placeholder until the Linux facilities land.
