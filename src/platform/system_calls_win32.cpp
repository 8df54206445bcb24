// The Windows layer calls the system directly for now.
