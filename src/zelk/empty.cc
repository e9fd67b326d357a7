// Keeps the kernel library non-empty while no component has sources.
