// String resources of scantext.
