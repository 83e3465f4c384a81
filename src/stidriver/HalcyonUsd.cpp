// The still-image driver module.
