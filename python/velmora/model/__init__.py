"""A scenario's parts as plain data: the fault and its slip description, the crust, the
stations and the engine settings."""
