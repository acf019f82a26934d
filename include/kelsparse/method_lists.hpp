// How the interfaces' methods are written: each interface has one list of its methods (in
// service.hpp and engine.hpp), and everything else about a method follows from its entry there: the
// interface's declaration, the protocol's description of its arguments (and the type library written
// from it), the client's proxy that forwards a call and the server's stub that makes it.
//
// A list is a macro KELSPARSE_<INTERFACE>_METHODS(METHOD) that applies METHOD(INTERFACE, NAME,
// ARGUMENTS) to each method, in slot order (the first after IUnknown's three). ARGUMENTS is the
// sequence of the method's arguments in order, each in parentheses:
//   (In, TYPE, NAME)                          a value the server reads
//   (InOut, TYPE*, NAME)                      a scalar the server reads and may write
//   (ArrayIn, TYPE*, NAME, RULE, "LENGTH")    an array the server reads (sent to it only, also when
//                                             the kernel uses it as work space)
//   (ArrayInOut, TYPE*, NAME, RULE, "LENGTH") an array the server reads and may write
// LENGTH is the array's entry count as the type library states it, RULE the protocol's rule that
// computes it from the arguments before the array (and at most the array's first entry).
#pragma once

// A sequence is walked by a macro for its first element and two, A and B, that take turns for the
// others (each leaves the next one's name after what it expands to); the name left after the last
// element is removed by pasting _END to it.
#define KELSPARSE_SEQUENCE_END(...) KELSPARSE_SEQUENCE_END_I(__VA_ARGS__)
#define KELSPARSE_SEQUENCE_END_I(...) __VA_ARGS__##_END

// The parameter list of a declaration: "TYPE NAME, TYPE NAME, ...".
#define KELSPARSE_PARAMETERS(arguments) KELSPARSE_SEQUENCE_END(KELSPARSE_PARAMETERS_FIRST arguments)
#define KELSPARSE_PARAMETERS_FIRST(kind, type, name, ...) type name KELSPARSE_PARAMETERS_A
#define KELSPARSE_PARAMETERS_A(kind, type, name, ...) , type name KELSPARSE_PARAMETERS_B
#define KELSPARSE_PARAMETERS_B(kind, type, name, ...) , type name KELSPARSE_PARAMETERS_A
#define KELSPARSE_PARAMETERS_A_END
#define KELSPARSE_PARAMETERS_B_END

// The names alone: "NAME, NAME, ...".
#define KELSPARSE_ARGUMENT_NAMES(arguments) KELSPARSE_SEQUENCE_END(KELSPARSE_ARGUMENT_NAMES_FIRST arguments)
#define KELSPARSE_ARGUMENT_NAMES_FIRST(kind, type, name, ...) name KELSPARSE_ARGUMENT_NAMES_A
#define KELSPARSE_ARGUMENT_NAMES_A(kind, type, name, ...) , name KELSPARSE_ARGUMENT_NAMES_B
#define KELSPARSE_ARGUMENT_NAMES_B(kind, type, name, ...) , name KELSPARSE_ARGUMENT_NAMES_A
#define KELSPARSE_ARGUMENT_NAMES_A_END
#define KELSPARSE_ARGUMENT_NAMES_B_END

// The pure virtual declaration of a method of a list.
#define KELSPARSE_DECLARE_METHOD(interface, name, arguments) virtual HRESULT name(KELSPARSE_PARAMETERS(arguments)) = 0;

// The declaration of a method of a list in a class that implements the interface.
#define KELSPARSE_OVERRIDE_METHOD(interface, name, arguments) HRESULT name(KELSPARSE_PARAMETERS(arguments)) override;
