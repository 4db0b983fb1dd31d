// Data-file writer (placeholder).
