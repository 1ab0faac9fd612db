/* The few type helpers the kernel needs, in place of a standard library. */
#pragma once

namespace kt {

template <typename T, T v> struct constant { static constexpr T value = v; };
using true_type = constant<bool, true>;
using false_type = constant<bool, false>;

template <typename T> struct remove_cv { using type = T; };
template <typename T> struct remove_cv<const T> { using type = T; };
template <typename T> struct remove_cv<volatile T> { using type = T; };
template <typename T> struct remove_cv<const volatile T> { using type = T; };
template <typename T> struct remove_reference { using type = T; };
template <typename T> struct remove_reference<T &> { using type = T; };
template <typename T> struct remove_reference<T &&> { using type = T; };
template <typename T> using decay_t = typename remove_cv<typename remove_reference<T>::type>::type;

template <typename T> struct integral_base : false_type {};
#define KT_INTEGRAL(t) template <> struct integral_base<t> : true_type {}
KT_INTEGRAL(bool); KT_INTEGRAL(char); KT_INTEGRAL(signed char); KT_INTEGRAL(unsigned char);
KT_INTEGRAL(short); KT_INTEGRAL(unsigned short); KT_INTEGRAL(int); KT_INTEGRAL(unsigned int);
KT_INTEGRAL(long); KT_INTEGRAL(unsigned long); KT_INTEGRAL(long long); KT_INTEGRAL(unsigned long long);
KT_INTEGRAL(char8_t); KT_INTEGRAL(char16_t); KT_INTEGRAL(char32_t);
#undef KT_INTEGRAL
template <typename T> inline constexpr bool is_integral = integral_base<typename remove_cv<T>::type>::value;

template <typename T> struct pointer_base : false_type {};
template <typename T> struct pointer_base<T *> : true_type {};
template <typename T> inline constexpr bool is_pointer = pointer_base<typename remove_cv<T>::type>::value;

template <typename A, typename B> inline constexpr bool is_same = __is_same(A, B);
template <typename T> inline constexpr bool is_enum = __is_enum(T);
template <typename T, bool = is_integral<T>> struct signed_base : false_type {};
template <typename T> struct signed_base<T, true> : constant<bool, (T(-1) < T(0))> {};
template <typename T> inline constexpr bool is_signed = signed_base<typename remove_cv<T>::type>::value;

template <typename T> constexpr typename remove_reference<T>::type &&move(T &&t) noexcept
{
	return static_cast<typename remove_reference<T>::type &&>(t);
}

} // namespace kt
